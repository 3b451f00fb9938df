// Replaced by the first classes of the core.
