// The tables the requesters' answers become for scripts.
#include "services/system_requesters.h"

namespace tb::services {

// The keys are what scripts read, so they stay fixed when a field is renamed; colour is stored
// under "color".
kernel::ValueTable FontChoiceTable(const FontChoice& font) {
    kernel::ValueTable t;
    t.Text("family", font.family.c_str());
    t.Number("size", font.size);
    t.Number("weight", font.weight);
    t.Number("slant", font.slant);
    t.Number("underline", font.underline);
    t.Number("strikeout", font.strikeout);
    t.Number("bold", font.bold);
    t.Number("italic", font.italic);
    t.Number("color", font.colour);
    t.Text("name", font.name.c_str());
    return t;
}

kernel::ValueTable PathListTable(const std::vector<std::string>& paths) {
    kernel::ValueTable t;
    for (const std::string& path : paths) t.ItemText(path.c_str());
    // Two paths give three items, at 0 to 2; with no paths the table holds just this empty text.
    t.ItemText("");
    return t;
}

}  // namespace tb::services
