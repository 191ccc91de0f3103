/*
 * Answers attribute queries by finding the record for the request's id and appending one typed
 * value to the answer. The lookup comes first, so a bad id is reported ahead of an unknown
 * attribute, and on either error the answer gains no value.
 */
#include "stdlib/dos/dos_attributes.h"

#include <string>

#include "common/error_codes.h"
#include "platform/files/stream.h"
#include "scene/records/attribute_numbers.h"
#include "stdlib/dos/file_objects.h"

namespace tb::stdlib::dos {

namespace {

// A null adapter name stands for the built-in back-end.
const char* AdapterOrInbuilt(const char* name) { return name ? name : "inbuilt"; }

}  // namespace

ErrorCode FileAttribute(const display::RecordAttributeRequest& request, display::AttributeAnswer* answer) {
    FileObject* f = nullptr;
    if (ErrorCode err = FindFileObject(&request.id, &f)) return err;
    switch (request.attribute) {
    case display::ATTRADAPTER:
        answer->values.emplace_back(std::string(AdapterOrInbuilt(platform::FileAdapterName(f->stream))));
        return ERR_NONE;
    case display::ATTRMODE:
        // The mode is converted so that it goes out as a floating-point number.
        answer->values.emplace_back(double(f->mode));
        return ERR_NONE;
    default: return ERR_UNKNOWNATTR;
    }
}

ErrorCode DirectoryAttribute(const display::RecordAttributeRequest& request, display::AttributeAnswer* answer) {
    DirectoryObject* d = nullptr;
    if (ErrorCode err = FindDirectoryObject(&request.id, &d)) return err;
    if (request.attribute != display::ATTRADAPTER) return ERR_UNKNOWNATTR;
    answer->values.emplace_back(std::string(AdapterOrInbuilt(platform::DirAdapterName(d->directory))));
    return ERR_NONE;
}

}  // namespace tb::stdlib::dos
