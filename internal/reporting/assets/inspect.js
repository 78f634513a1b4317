// Analytics report program: filled in with analytics report reading.
