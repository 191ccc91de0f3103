// Hidden text objects (freed by the script while layers still showed them)
// go once no layer shows them any more, with the pictures' purge of hidden
// objects.
//
// Main thread only.
#pragma once

namespace tb::drawn {

// Frees the hidden text objects that no layer shows any more, their object
// data freed through the pictures' object-data services.
void PurgeHiddenTextObjects();
// Hooks PurgeHiddenTextObjects into the pictures' purge (on) or takes it
// out again.
void InstallTextObjectPurge(bool on);

}  // namespace tb::drawn
