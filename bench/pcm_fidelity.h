// The PCM table of the fidelity benchmark (`tonerom_bench_fidelity --pcm`).
#pragma once

namespace tonerom::bench {

// Prints, for a recorded voice, songs and drums, the figure as heard of the PCM encoder, of a
// plain 7-bit encoder and of the DMC image of the same file; `rates_hz` the PCM rates to measure
// at (24,000 Hz when empty). Returns the exit status.
int pcm_table(int argc, char** argv);

}  // namespace tonerom::bench
