"""The synthesizer's Python side."""

# PCM play modes (an oscillator's mode, "ww" on the wire)
PCM_PLAY_STOP = 0      # play once; a note-off stops it
PCM_PLAY = 1           # play once to the end
PCM_LOOP = 2           # loop; a note-off plays out to the end
PCM_LOOP_STOP = 3      # loop; a note-off stops it
PCM_LOOP_FOREVER = 4   # loop through the release after a note-off
