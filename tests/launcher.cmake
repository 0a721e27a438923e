# tests of the launcher area
