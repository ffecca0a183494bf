level = 'file'
