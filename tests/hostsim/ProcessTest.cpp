// Tests of the simulated processes (being written).
