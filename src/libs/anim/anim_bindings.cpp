/*
 * Connects the anim engine to the script machine: a table maps script names to command functions,
 * and the opener registers it together with the constants, the engine's lists and a handler for
 * attribute queries. Such a query goes through AnimAttributeRow, which reads the optional frame
 * argument, asks the engine and pushes its answer. The closer frees the anims and streams while
 * the script-data release is installed.
 */
#include "libs/anim/anim_bindings.h"

#include <string>

#include "anim/anim_attributes.h"
#include "anim/anim_play.h"
#include "scene/layers/shown_anims.h"
#include "scene/pictures/anim_records.h"
#include "anim/anim_save.h"
#include "common/error_codes.h"
#include "scene/codecs/image_loaders.h"
#include "kernel/args.h"
#include "kernel/object_registry.h"
#include "libs/support/attribute_answer.h"
#include "libs/support/object_data.h"
#include "libs/support/protected_read.h"
#include "vm/api.h"

namespace tb::libs {

// The row of nulls ends the table and must stay last, since RegisterCommands is given no length.
const vm::CommandEntry kAnimCommands[] = {
    {"PlayAnim", CmdPlayAnim},
    {"FreeAnim", CmdFreeAnim},
    {"ScaleAnim", CmdScaleAnim},
    {"PlayAnimDisk", CmdPlayAnimDisk},
    {"LoadAnimFrame", CmdLoadAnimFrame},
    {"LoadAnim", CmdLoadAnim},
    {"IsAnim", CmdIsAnim},
    {"CreateAnim", CmdCreateAnim},
    {"CopyAnim", CmdCopyAnim},
    {"GetAnimFrame", CmdGetAnimFrame},
    {"DisplayAnimFrame", CmdDisplayAnimFrame},
    {"ModifyAnimFrames", CmdModifyAnimFrames},
    {"SelectAnim", CmdSelectAnim},
    {"SaveAnim", CmdSaveAnim},
    {"BeginAnimStream", CmdBeginAnimStream},
    {"WriteAnimFrame", CmdWriteAnimFrame},
    {"FinishAnimStream", CmdFinishAnimStream},
    {"SetAnimFrameDelay", CmdSetAnimFrameDelay},
    {nullptr, nullptr},
};
// Counts the 18 commands plus the closing row, so adding or removing a command means changing 19
// too.
static_assert(sizeof kAnimCommands / sizeof kAnimCommands[0] == 19, "18 anim commands");

namespace {

// The GetAttribute row of anims: ATTRFRAMEDELAY's frame is the extra
// argument, judged by the engine once the anim is found.
ErrorCode AnimAttributeRow(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    anim::AnimAttributeRequest r{q.id, q.attribute, {}};
    if (q.attribute == display::ATTRFRAMEDELAY && q.extraIndex) {
        // The error argument is copied before the frame is read and put back afterwards, so
        // AnimAttribute starts with the values from before the read.
        const std::string savedArg = GetErrorArg();
        const int32_t savedNumArg = GetErrorNumArg();
        ReadKey(L, &r.frame, [&](int32_t* v) {
            *v = kernel::TruncateToInt32(vm::CheckNumber(L, q.extraIndex));
            return 1;
        });
        SetErrorArg(savedArg.c_str());
        SetErrorNumArg(savedNumArg);
    }
    display::AttributeAnswer answer;
    layers::TagReadError readError;
    const ErrorCode err = anim::AnimAttribute(r, &answer, &readError);
    // A failed read is dealt with before an answer is pushed, and only after the engine has had
    // its say about the anim.
    RaiseIfRead(L, err, readError);
    return PushAttributeAnswer(L, err, answer, results);
}

}  // namespace

ErrorCode OpenAnimLibrary(vm::ScriptState* L) {
    InstallScriptDataRelease(L);
    // The globals table is pushed as the place for the commands, which are registered without a
    // library name, and is dropped again afterwards.
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kAnimCommands, 0);
    vm::SetStackTop(L, -2);
    if (const ErrorCode err = kernel::RegisterLibraryName(kAnimCommands, "anim")) return err;
    vm::RegisterConstants(L, kAnimConstants, 0);
    // An error here returns at once and leaves the earlier registrations in place. The attribute
    // handler comes last, so it is added only when both lists were registered.
    if (const ErrorCode err = anim::RegisterAnimList()) return err;
    if (const ErrorCode err = anim::RegisterAnimStreamList()) return err;
    RegisterAttributeHandler(kernel::OBJ_ANIM, AnimAttributeRow, 0);
    return ERR_NONE;
}

// The player owns the script-data release; the opener and the closer install
// it too, so that the library opened alone (without the player) still frees
// its records' script values.
void CloseAnimLibrary(vm::ScriptState* L) {
    InstallScriptDataRelease(L);
    anim::FreeAllAnims();
    anim::FreeAllAnimStreams();
}

}  // namespace tb::libs
