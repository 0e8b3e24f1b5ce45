// Starts and ends: the cost of a process start with the C++ runtime.
int main() { return 0; }
