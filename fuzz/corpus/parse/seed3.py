class C(B, metaclass=M):
    '''doc'''
    @property
    def x(self): pass
