// Product-list program: filled in with the list page programs.
