DATA = [1, 2, 3]
OTHER = "x"
