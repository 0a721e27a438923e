# tests of the sys area
