print('gc.py must never run')
