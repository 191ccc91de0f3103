// The attribute numbers of GetAttribute (the ATTR constants) that engines
// and libraries answer; the query table itself is the graphics library's
// (libs/graphics/attribute_table.h).
#pragma once

#include <cstdint>

namespace tb::display {

// Attribute numbers (the ATTR constants).
enum AttributeNumber : int32_t {
    ATTRWIDTH = 0,
    ATTRHEIGHT = 1,
    ATTRMAXWIDTH = 2,
    ATTRMAXHEIGHT = 3,
    ATTRBGPIC = 4,
    ATTRTRANSPARENTCOLOR = 5,
    ATTRLAYERS = 6,
    ATTRXPOS = 7,
    ATTRYPOS = 8,
    ATTRTYPE = 9,
    ATTRVISIBLE = 10,
    ATTRNUMFRAMES = 11,
    ATTRCURFRAME = 12,
    ATTRLAYERID = 13,
    ATTRDURATION = 14,
    ATTRPITCH = 15,
    ATTRHASMASK = 16,
    ATTRHASALPHA = 17,
    ATTRPOSITION = 18,
    ATTRFORMAT = 19,
    ATTRBITRATE = 20,
    ATTRCURSORX = 21,
    ATTRCURSORY = 22,
    ATTRONSCREEN = 23,
    ATTRFONTASCENDER = 30,
    ATTRFONTDESCENDER = 31,
    ATTRFONTNAME = 32,
    ATTRFONTSIZE = 33,
    ATTRFONTSCALABLE = 34,
    ATTRFONTAA = 35,
    ATTRTEXT = 36,
    ATTRFRAMEDELAY = 37,
    ATTRPOINTER = 38,
    ATTRCLIPREGION = 39,
    ATTRSTATE = 40,
    ATTRMODE = 42,
    ATTRSIZE = 57,
    ATTRFUNCTION = 58,
    ATTRUSERDATA = 59,
    ATTRCOUNT = 60,
    ATTRID = 82,
};

inline constexpr uint32_t kLastBuiltinObjectType = 57;

}  // namespace tb::display
