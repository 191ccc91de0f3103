// Connects the records that keep loaded images (brushes, background
// pictures, the graphics cache) to the reference-counted image handles of
// the loader chain.
#pragma once

namespace tb::image {

// Installs the handle operations of the brush and BGPic records and the
// reference hooks of the graphics cache, and the re-rendering of scalable
// images that brushes, display tags and background pictures ask for.
// Idempotent.
void InstallImageHandleServices();

}  // namespace tb::image
