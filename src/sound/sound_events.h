// The sound objects as the event loop sees them: audio events (a sample's
// end or loop, a music's or video's end) handed to the installed handlers,
// refills asked of script-fed musics, the audio service the loop runs, and
// the end of a music noted by its channel.
//
// Main thread only.
#pragma once

namespace tb::sound {

// Hands the event loop the sound and music-refill sources and the audio
// service, and the audio engine the music-end handler.
void InstallSoundEvents();
// Takes them back.
void RemoveSoundEvents();

}  // namespace tb::sound
