// Filled in with the log_file functions.
