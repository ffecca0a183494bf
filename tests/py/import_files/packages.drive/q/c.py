where = 'q.c'
