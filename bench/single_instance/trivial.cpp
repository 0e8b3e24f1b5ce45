// The baseline: a process that starts and ends.
int main() { return 0; }
