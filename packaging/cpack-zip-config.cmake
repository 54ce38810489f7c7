# Read by cpack before it writes a zip (CPACK_PROJECT_CONFIG_FILE): the zip
# format stores local times, so the time zone is fixed for cpack itself.
set(ENV{TZ} UTC0)
