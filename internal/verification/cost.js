// Cost-reading program: filled in with the cost guards.
