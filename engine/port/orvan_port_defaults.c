/* The porting kit's answers for a module that names nothing (built without
 * orvan_add_engine): the executable's name, build 0, no restarts. A module
 * made by orvan_add_engine(... MAIN ...) defines its own, which win. */
__attribute__((weak)) const char orvan_port_config_name[] = "";
__attribute__((weak)) const char orvan_port_config_long_name[] = "";
__attribute__((weak)) const char orvan_port_config_id[] = "";
__attribute__((weak)) const int orvan_port_config_build = 0;
__attribute__((weak)) const int orvan_port_config_restart = 0;
__attribute__((weak)) const int orvan_port_config_restart_status = -1;
__attribute__((weak)) const char* const orvan_port_config_save_paths[] = {""};
__attribute__((weak)) const int orvan_port_config_save_home = 0;
