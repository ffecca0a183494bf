origin = 'source'
