print('sys.py must never run')
