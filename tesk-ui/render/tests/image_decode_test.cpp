int x_unused_placeholder;
