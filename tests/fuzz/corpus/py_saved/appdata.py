# app - saved by the app.
DATA = {'left': '/tmp', 'right': ('a', 1, 2.5, None, True), 'n': [1, {2: b'x'}], 's': {1, 2}}
