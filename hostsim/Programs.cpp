// Processes of the simulated hosts (being written).
