#include "libs/anim/anim_bindings.h"

#include "anim/anim_play.h"
#include "scene/layers/shown_anims.h"
#include "anim/anim_save.h"
#include "common/error_codes.h"
#include "anim/anim_plugins.h"
#include "scene/codecs/image_loaders.h"
#include "kernel/args.h"
#include "kernel/object_registry.h"
#include "libs/support/attribute_table.h"
#include "vm/api.h"

namespace tb::libs {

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
static_assert(sizeof kAnimCommands / sizeof kAnimCommands[0] == 19, "18 anim commands");

namespace {

// The GetAttribute row of anims.
ErrorCode AnimAttribute(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    anim::AnimObject* a = nullptr;
    if (ErrorCode err = anim::FindAnim(&q.id, &a, kernel::LOOKUP_HIDDEN)) return err;
    switch (q.attribute) {
    case display::ATTRWIDTH: return AnswerNumber(L, results, a->width);
    case display::ATTRHEIGHT: return AnswerNumber(L, results, a->height);
    case display::ATTRTRANSPARENTCOLOR: return AnswerNumber(L, results, a->keyColour);
    case display::ATTRNUMFRAMES: return AnswerNumber(L, results, a->frameCount);
    case display::ATTRHASMASK:
        return AnswerNumber(L, results, a->diskBased ? (a->keyColour != anim::kNoKeyColour && !a->loadAlpha)
                                                : (a->masks[0] != nullptr));
    case display::ATTRHASALPHA:
        return AnswerNumber(L, results, a->diskBased ? a->loadAlpha != 0 : (a->alphas[0] != nullptr));
    case display::ATTRFRAMEDELAY: {
        const int32_t frame = q.extraIndex ? kernel::TruncateToInt32(vm::CheckNumber(L, q.extraIndex)) : 0;
        if (frame < 1 || frame > a->frameCount) return ERR_ANIMFRAME;
        return AnswerNumber(L, results, anim::GetAnimFrameDelay(a, frame - 1));
    }
    case display::ATTRLOADER:
        return AnswerString(L, results, anim::AnimLoaderName(a->loader));
    default: return ERR_UNKNOWNATTR;
    }
}

}  // namespace

ErrorCode OpenAnimLibrary(vm::ScriptState* L) {
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kAnimCommands, 0);
    vm::SetStackTop(L, -2);
    if (const ErrorCode err = kernel::RegisterLibraryName(kAnimCommands, "anim")) return err;
    vm::RegisterConstants(L, kAnimConstants, 0);
    if (const ErrorCode err = anim::RegisterAnimList()) return err;
    if (const ErrorCode err = anim::RegisterAnimStreamList()) return err;
    RegisterAttributeHandler(kernel::OBJ_ANIM, AnimAttribute, 0);
    anim::AnimScriptServices& script = anim::GetAnimScriptServices();
    script.freeObjectData = [L](kernel::ObjectDataItem* head) { kernel::FreeObjectDataList(L, head); };
    script.dupObjectData = [L](const kernel::ObjectDataItem* source, kernel::ObjectDataItem** out) {
        return kernel::DupObjectDataList(L, source, out);
    };
    return ERR_NONE;
}

void CloseAnimLibrary(vm::ScriptState*) {
    anim::FreeAllAnims();  // frees the anims' script data while the services are set
    anim::GetAnimScriptServices() = {};
    anim::FreeAllAnimStreams();
}

}  // namespace tb::libs
