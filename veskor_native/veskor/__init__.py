"""Minimal stand-in for the Veskor package: only its core module's time types."""
