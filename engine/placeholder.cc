// Has external linkage, so the name must be unique program-wide.
int quorvane_engine_placeholder = 0;
