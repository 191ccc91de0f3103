/*
 * Builds the system library's information answers as value tables, without needing a script state.
 * The version record is fixed, while the others read the current applet, the environment or the
 * player settings on each call.
 */
#include "stdlib/system/info_records.h"

#include <cstdlib>
#include <string>

#include "kernel/applet_info.h"

namespace tb::stdlib {

kernel::ValueTable VersionRecord() {
    kernel::ValueTable t;
    t.Text("application", "TamberlynPlayer");
    t.Text("version", "6.0");
    t.Text("version_date", "14.02.15");
    t.Text("kernel", "6.0");
    t.Text("kernel_date", "14.02.15");
    t.Number("beta", 0);
    t.Text("platform", "Linux");
    t.Number("bigendian", 0);
    t.Text("cpu", "arm");
    return t;
}

kernel::ValueTable ApplicationInfoRecord() {
    const kernel::AppletInfo* a = kernel::CurrentApplet();
    kernel::ValueTable t;
    // Without an applet the same five keys are still present.
    t.Text("title", a ? a->title : std::string());
    t.Text("version", a ? a->version : std::string());
    t.Text("copyright", a ? a->copyright : std::string());
    t.Text("author", a ? a->author : std::string());
    t.Text("description", a ? a->description : std::string());
    return t;
}

kernel::ValueTable SystemInfoRecord() {
    kernel::ValueTable t;
    // getenv returns null for an unset variable; the key is then left out instead of holding empty
    // text.
    if (const char* user = std::getenv("USER")) t.Text("username", user);
    if (const char* home = std::getenv("HOME")) t.Text("userhome", home);
    return t;
}

kernel::ValueTable CommandLineRecord() {
    kernel::ValueTable t;
    if (const kernel::PlayerSettings* s = kernel::CurrentSettings()) {
        for (const kernel::UnknownOption& o : s->unknownOptions) {
            // Taken by reference, so that both fields land in the entry that t holds.
            kernel::ValueTable& option = t.ItemTable();
            option.Text("arg", o.name);
            option.Text("param", o.hasValue ? o.value : std::string());
        }
    }
    return t;
}

}  // namespace tb::stdlib
