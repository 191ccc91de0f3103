// The copies of anims that layers keep: a layer showing an anim that a
// script is about to change gets its own copy first. Set up while the anim
// library is open.
//
// Main thread only.
#pragma once

namespace tb::anim {

// Fills the layer services' anim copier and the anim services' detaching of
// the layers that show an anim.
void InstallAnimLayerCopies();
// Clears the layer services' anim copier.
void RemoveAnimLayerCopies();

}  // namespace tb::anim
