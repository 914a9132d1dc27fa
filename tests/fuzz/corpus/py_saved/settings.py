# Vorpa 2 settings - plain Python, read at boot by prefs.py.

VOLUME = 0.5
FONT_MID = 'ui16'
CONSOLE_BG = 0x1234
LAUNCHER_GROUPS = {'games': ['nes', 'solitaire']}
TZ_OFFSET = 60
