// Filled in with the file_ops functions.
