# tests of the package area
