# End-to-end tests of the service description and a SOAP toolkit (python zeep) using it. They
# run under Debian's python, which carries zeep and lxml.
find_program(KSH_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
ksh_add_e2e_suite(e2e.contract test_contract.py INTERPRETER ${KSH_DEBIAN_PYTHON})
