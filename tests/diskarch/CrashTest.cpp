// Stub; replaced below.
