"""mednafen run headless for the emulator tests: an image played from power-on, its audio
recorded (48 kHz mono 16-bit). It does not stop by itself: the recording is polled until it
holds the seconds asked for, then mednafen is sent SIGTERM, which it traps to finish the WAV."""

import os
import signal
import subprocess
import time


def record(mednafen, image, seconds, work, check):
    """Plays `image` for at least `seconds` (whole seconds) in a fresh MEDNAFEN_HOME `work` and
    returns the recording's path; `check(condition, message)` reports a failure."""
    wav = os.path.join(work, "out.wav")
    # Fresh settings each run (mednafen saves the command line's), no display, no throttle.
    env = dict(os.environ, HOME=work, MEDNAFEN_HOME=work, SDL_VIDEODRIVER="dummy",
               SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE="/dev/null", SDL_DISKAUDIODELAY="0")
    cmd = [mednafen, "-sound", "1", "-sound.driver", "sdl", "-sound.rate", "48000",
           "-video.driver", "softfb", "-soundrecord", wav, image]
    log = open(os.path.join(work, "mednafen.log"), "wb")
    proc = subprocess.Popen(cmd, cwd=work, env=env, stdout=log, stderr=subprocess.STDOUT)
    want = 44 + seconds * 48000 * 2
    deadline = time.monotonic() + 120 + seconds
    try:
        while not (os.path.exists(wav) and os.path.getsize(wav) >= want):
            check(proc.poll() is None, f"mednafen exited with {proc.returncode}")
            check(time.monotonic() < deadline, "mednafen did not record in time")
            time.sleep(0.05)
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)  # it finalises the WAV file
        proc.wait(timeout=30)
        log.close()
    return wav
