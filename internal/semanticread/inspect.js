// Semantic read program: filled in with the page inspection programs.
