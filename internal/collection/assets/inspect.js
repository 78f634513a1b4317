// Generic collection program: filled in with paged record collection.
