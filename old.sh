quorvane-batch -r "$SOURCE" "$TARGET"
rc=$?; [ "$rc" -le 1 ] || exit "$rc"
