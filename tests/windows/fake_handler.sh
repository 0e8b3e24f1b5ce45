#!/bin/sh
# Stands in for the browser, mail program and telephone application under
# Wine: appends the address it was given to $KELBRANO_HANDOFF_LOG.
printf '%s\n' "$*" >> "${KELBRANO_HANDOFF_LOG:?}"
