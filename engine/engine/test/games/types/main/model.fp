#version 140
uniform vec4 tint;
out vec4 out_color;
void main()
{
    out_color = tint;
}
