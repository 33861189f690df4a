/* Stand-in for the hardware-access layer: loadable, exports one symbol. */
int kelnor_stub_version(void) { return 1; }
