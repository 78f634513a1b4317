// Orders observation program: filled in with the page inspection programs.
