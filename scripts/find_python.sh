# Sourced by the scripts: find_python X.Y prints the path of a Python X.Y
# with its headers (to build against) and venv, from PATH, pyenv or the
# usual folders; fails when there is none.
find_python() {
    local version=$1 candidate
    for candidate in "$(command -v "python$version" || true)" \
                     "$HOME"/.pyenv/versions/"$version"*/bin/"python$version" \
                     /root/.pyenv/versions/"$version"*/bin/"python$version" \
                     "/usr/bin/python$version" "/usr/local/bin/python$version"; do
        # A pyenv shim without that version selected fails to run; try the next one.
        if [ -n "$candidate" ] && [ -x "$candidate" ] &&
           "$candidate" -c 'import sys, sysconfig, os, venv; assert "%d.%d" % sys.version_info[:2] == sys.argv[1]; assert os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))' "$version" 2>/dev/null; then
            echo "$candidate"; return 0
        fi
    done
    return 1
}
