# tests of the inflate area
