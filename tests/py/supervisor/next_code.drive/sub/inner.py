print("inner ran")
