// Semantic orders program: filled in with the page inspection programs.
