print('nsp.mod runs as', __name__)
