// Keeps a subsystem library buildable before its first unit exists.
