/*
 * Does the checking and text work around the requesters, without opening one itself. Inputs are
 * tested and defaults shaped before a request; chosen names are joined into paths and font values
 * turned into a readable name afterwards. The functions share no changeable state, so none depends
 * on an earlier call.
 */
#include "stdlib/system/requests.h"

#include <new>
#include <stdexcept>
#include <string>

#include "common/error_codes.h"
#include "kernel/files/path_helpers.h"
#include "common/numbers.h"

namespace tb::stdlib {

namespace {

// One style word and the value it stands for. The kind keeps the two scales apart, because 100 is
// Medium as a weight but Italic as a slant.
struct StyleWord {
    const char* word;
    int32_t kind;  // 0 weight, 1 slant
    int32_t value;
};

// The style words of font names, shared in meaning with the font code.
constexpr StyleWord kFontStyleWords[] = {
    {"Thin", 0, 0},          {"Extralight", 0, 40},   {"Extra-light", 0, 40}, {"Ultralight", 0, 40},
    {"Ultra-light", 0, 40},  {"Light", 0, 50},        {"Book", 0, 75},        {"Normal", 0, 80},
    {"Regular", 0, 80},      {"Medium", 0, 100},      {"Semibold", 0, 180},   {"Semi-bold", 0, 180},
    {"Semi", 0, 180},        {"Demibold", 0, 180},    {"Demi-bold", 0, 180},  {"Demi", 0, 180},
    {"Bold", 0, 200},        {"Extrabold", 0, 205},   {"Extra-bold", 0, 205}, {"Ultrabold", 0, 205},
    {"Ultra-bold", 0, 205},  {"Heavy", 0, 210},       {"Black", 0, 210},      {"Extrablack", 0, 215},
    {"Extra-black", 0, 215}, {"Ultrablack", 0, 215},  {"Ultra-black", 0, 215},
    {"Roman", 1, 0},         {"Italic", 1, 100},      {"Oblique", 1, 110},
};

}  // namespace

ErrorCode PrepareStringRequest(int32_t type, int32_t maxLength, bool hasDefault, std::string* defaultText) {
    if (type != 0 && type != 3) return ERR_WRONGUSAGE;
    if (maxLength < 0 || uint32_t(maxLength) > kStringRequestMaxLength) return ERR_WRONGUSAGE;
    if (!hasDefault) return ERR_NONE;
    // The cut comes before the number test: with a maximum of 2, "12ab" is already "12" when the
    // test sees it.
    if (maxLength != 0 && defaultText->size() > size_t(maxLength)) defaultText->resize(size_t(maxLength));
    if (type == 3 && !defaultText->empty()) {
        // The whole text must be a number: a NUL inside it ends the text the
        // conversion sees, so it fails too.
        double value = 0;
        if (defaultText->find('\0') != std::string::npos || !tb::StringToNumber(defaultText->c_str(), &value))
            return ERR_WRONGUSAGE;
    }
    return ERR_NONE;
}

ErrorCode BuildChoiceBlock(const std::vector<std::string>& choices, std::string* block) {
    if (choices.empty()) return ERR_WRONGUSAGE;
    try {
        block->clear();
        for (const std::string& choice : choices) {
            const size_t nul = choice.find('\0');
            const size_t length = nul == std::string::npos ? choice.size() : nul;
            // An empty entry would put two NULs in a row, which reads as the end of the block,
            // hence the blank: "Yes", "", "No" become Yes NUL blank NUL No NUL NUL.
            if (length == 0)
                block->push_back(' ');
            else
                block->append(choice, 0, length);
            block->push_back('\0');
        }
        block->push_back('\0');
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    } catch (const std::length_error&) {
        return ERR_MEM;
    }
    return ERR_NONE;
}

// With a count of 3, 2 stays and 3 becomes -1; with a count of 0 the result is -1 for any input.
int32_t ClampPreselection(int32_t preselected, size_t count) {
    if (preselected < -1 || (preselected >= 0 && size_t(preselected) >= count)) return -1;
    return preselected;
}

ErrorCode SplitFileRequestMode(int32_t mode, uint32_t* cleanMode, uint32_t* hideIcons) {
    // As unsigned bits, a negative mode is a large number and fails the last test. Mode 65537
    // gives hideIcons 1 and cleanMode 1; both outputs are written even when the mode is refused.
    const uint32_t bits = uint32_t(mode);
    *hideIcons = (bits & kReqHideIcons) ? 1 : 0;
    *cleanMode = bits & ~kReqHideIcons;
    return *cleanMode <= 2 ? ERR_NONE : ERR_WRONGUSAGE;
}

void LastFileDefaults(const std::string& lastFile, std::string* directory, std::string* file) {
    if (lastFile.empty()) return;
    // The last part points into lastFile's own characters, so its distance from the start is the
    // length of the directory.
    const char* last = kernel::PathLastPart(lastFile.c_str());
    directory->assign(lastFile.c_str(), size_t(last - lastFile.c_str()));
    *file = kernel::FilePartEx(lastFile.c_str());
}

std::string JoinRequestPath(const char* directory, const char* name) {
    std::string path = directory ? directory : "";
    const char* part = name ? name : "";
    if (!kernel::AddPart(path, part)) {
        // Too long for a path buffer: keep what fits.
        if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
        path += part;
        if (path.size() > kernel::kPathBufferSize - 1) path.resize(kernel::kPathBufferSize - 1);
    }
    return path;
}

// Weight 200 and slant 100 turn "Sans" into "Sans Bold Italic". A value missing from the table
// adds no word.
std::string FontRequestName(const char* family, int32_t weight, int32_t slant) {
    std::string name = family ? family : "";
    if (weight != kFontWeightNormal) {
        for (const StyleWord& w : kFontStyleWords)
            if (w.kind == 0 && w.value == weight) name.append(" ").append(w.word);
    }
    if (slant != 0) {
        for (const StyleWord& w : kFontStyleWords)
            if (w.kind == 1 && w.value == slant) name.append(" ").append(w.word);
    }
    return name;
}

}  // namespace tb::stdlib
