print('errno.py runs as', __name__)
ENOENT = 'ENOENT of errno.py'
