"""Measures our player and its peers from outside, the same way for all: see bench/run."""
