/* The smallest real program the fuzz targets start from: no C runtime and no imports, so
   the image is a few kilobytes, and the resources of the PE writer's test fixture. The
   pointer gives it a base relocation, so .reloc follows .rsrc as in the launcher. */
int seed_program_entry(void);
int (*volatile seed_program_self)(void) = seed_program_entry;
int seed_program_entry(void) { return seed_program_self == 0; }
