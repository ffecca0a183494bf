where = 'other'
