// Native login program: filled in with the page inspection programs.
