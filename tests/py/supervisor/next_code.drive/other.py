print("other ran")
